#pragma once

#include <string_view>

namespace github {

// The media type of REST answers that the client asks for by default.
inline constexpr std::string_view kMediaTypeV3 = "application/vnd.github.v3+json";

// GitHub answers 202 when it has queued the work instead of doing it.
inline constexpr std::string_view kAcceptedText = "job scheduled on GitHub side; try again later";

}  // namespace github
