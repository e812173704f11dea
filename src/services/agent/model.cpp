#include "services/agent/model.h"
