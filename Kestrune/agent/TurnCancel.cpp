#include "Kestrune/agent/TurnCancel.h"
