#include "Top/Top.h"
#include "Base/Base.h"
#include "Right/Right.h"
