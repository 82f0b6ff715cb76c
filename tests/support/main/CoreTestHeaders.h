// The headers nearly every plain (Qt-free) test program reads, compiled once for all of them (a precompiled
// header): GoogleTest and the standard library. Only headers that look at no macro a test program sets of its
// own belong here; a precompiled header is used only where the macros it was made with are the same.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
