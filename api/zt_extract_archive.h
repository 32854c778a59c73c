// ZtExtractArchive (id 20) and ZtExtractArchiveFile (id 21): the reader interfaces, through which
// the engine reads any archive and the disk front end extracts it. Writers hand one back from save
// (the finished archive opened for reading) and take one as the source of addExistingItem.
//
// Only the archive getters of ZtArchiveRootFolder are declared here so far; the reader base adds
// the extraction operations.
#pragma once

#include "api/zt_item_collection.h"

class ZtExtractArchive : public ZtArchiveRootFolder {};

class ZtExtractArchiveFile : public ZtExtractArchive {};
