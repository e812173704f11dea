#include "agent/model.h"
