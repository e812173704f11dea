// The root flow: an utterance spoken while no list is being browsed is classified among the root
// routes and carried out by the route's handler. Questions are answered here with one model call;
// the other routes go to the shared handlers, the command planner and the create handler.
//
// Nothing is kept between calls and no lock is taken: the flow runs inside one pipeline run,
// under the transcript service's serialisation, and changes the session only through the
// handlers it calls.
#pragma once

#include "flows/router/router.h"
#include "flows/turn/turn.h"

namespace root {

// Classifies the turn's utterance in the root flow with router and dispatches the result. A
// blank utterance is answered "Nothing transcribed" without a model call; without a router the
// turn fails.
turn::Reply ExecuteMainPhase(turn::Context& t, const router::FlowRouter* router);

// Runs the handler of res.Route (compared exactly); a route the root flow does not offer is a
// skipped turn.
turn::Reply DispatchRoute(turn::Context& t, const router::Result& res);

// Answers the turn's utterance, a spoken question, with the turn's model.
turn::Reply HandleQuestion(turn::Context& t);

}  // namespace root
