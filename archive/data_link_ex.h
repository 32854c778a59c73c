// DataLinkEx (class id 217): a data link that can also be written with the update archive's add
// flags, through the writer base's own add-a-file step. File links are the only ones; the update
// archive's save asks a link for class id 217 and then calls processLinkEx instead of processLink.
#pragma once

#include "api/zt_data_link.h"

class CreateArchive;

class DataLinkEx : public ZtDataLink {
public:
    virtual u32 processLinkEx(ZtArchiveContext* context, CreateArchive* writer, ZtStat& stat,
                              ZtArchiveFolder* folder, ZtItemOptions* options, u32 addFlags,
                              ZtArchiveItem** written) = 0;
};
