// Input of the include check's tests: a header that reaches the usecase layer
// next to headers of its own and of the platform layer, and ones outside src/.
#pragma once
#include <string>
#include <boost/json.hpp>
#include "http/message.h"
#include "platform/log.h"
#include "usecase/orders.h"
#include "gtest/gtest.h"
