// VirusScanData: the external virus scanner of the desktop option set, kept by value inside it,
// and its XML form, the element `virus_scan`. The settings are only stored: the engine never runs
// the program (a caller that does must run it as an absolute path with an argument vector, never
// through a shell).
#pragma once

#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class VirusScanData : public ZtObject {
public:
    static constexpr u32 kScannerOn = 0x01;
    static constexpr u32 kScannerOption = 0x02;  // ZT_OPT_SCANNER_OPTION

    VirusScanData() = default;
    ~VirusScanData() override = default;
    VirusScanData(const VirusScanData&) = delete;
    VirusScanData& operator=(const VirusScanData&) = delete;

    // Not counted: the record lives inside its owner.
    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // 2110: the record.
    ZtObject* getInterface(u32 id) override;

    void reset();
    // Resets, then reads `flags` and the texts of the children `program`, `program_args` and
    // `description` that have text. Null element: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes `flags` and the three children (found or added). Null element: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    u32 flags = 0;
    ZtString program;
    ZtString description;
    ZtString arguments;
};
