#pragma once
// The chart's order intents are the panels' one set (a DOM row and a chart line
// answer with the same records).
#include "sdk/panels/order_intent.hpp"
