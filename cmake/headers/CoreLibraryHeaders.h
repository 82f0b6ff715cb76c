// The headers nearly every library of the core reads, compiled once for all of them (a precompiled header):
// the standard library and nlohmann's JSON. Only headers that look at no macro a library sets of its own belong
// here; a precompiled header is used only where the macros it was made with are the same. Every file still
// includes what it uses: the builds that do not precompile (release, fuzz) read these headers only where they are
// included.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
