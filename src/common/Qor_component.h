#pragma once
// The non-visual component base of the in-house library: every component publishes a
// read-only revision text, its tag followed by the maker's contact address.

#include "common/Defaults.h"

#include <string>

class TQor_Custom_Component {
public:
    virtual ~TQor_Custom_Component() = default;

    const std::string& Version() const { return FVersion; }
    // The bases store a written text as it stands; concrete classes set their tag.
    void SetVersion(const std::string& value) { FVersion = value; }

protected:
    explicit TQor_Custom_Component(const std::string& revisionTag)
        : FVersion(revisionTag + std::string(kMakerContact)) {}

private:
    std::string FVersion;
};
