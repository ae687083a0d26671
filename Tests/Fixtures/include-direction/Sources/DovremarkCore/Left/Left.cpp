#include "Left/Left.h"
#include "Right/Right.h"
