#include <gtest/gtest.h>
#include "app/chrome/chrome.hpp"
