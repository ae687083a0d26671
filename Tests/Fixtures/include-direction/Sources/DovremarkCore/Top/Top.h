#pragma once
#include "Left/Left.h"
