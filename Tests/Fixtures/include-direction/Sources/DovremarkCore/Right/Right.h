#pragma once
#include "Base/Base.h"
#include "Right/Other.h"
