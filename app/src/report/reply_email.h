// The reply address a problem report may carry, checked before the report is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/error_event.h"

namespace ov {

inline constexpr std::string_view kBadReplyEmail =
    "Enter a valid email address or leave the field empty.";

// None for an address that is blank after trimming (no reply wanted); else the trimmed text as
// typed once it passes every rule. The domain is converted as a web address's host would be:
// lower case, and internationalised labels through IDNA 2008 (libidn2) to their "xn--" form;
// the result's labels must be 1 to 63 letters, digits and inner hyphens. Fails with a
// ReportError without code.
[[nodiscard]] Result<std::optional<std::string>, ReportError> check_reply_email(std::string_view text);

}  // namespace ov
