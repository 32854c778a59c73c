// ZtSfxEngine and ZtSfxOptions: the self-extractor program put in front of an archive and its
// options block. Archive options carry one of each by reference for the writers; the
// self-extractor work fills in their operations.
#pragma once

#include "core/zt_obj_base.h"

// Interface id 31.
class ZtSfxEngine : public ZtObject {};

// Interface id 47.
class ZtSfxOptions : public ZtObject {};
