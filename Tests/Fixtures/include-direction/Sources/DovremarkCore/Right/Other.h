#pragma once
#include "Right/Right.h"
