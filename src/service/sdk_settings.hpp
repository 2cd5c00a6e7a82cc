#pragma once

#include "service/cli.hpp"
#include "service/settings.hpp"

namespace service {

// LangSmith's SDKs read LANGSMITH_ENDPOINT and LANGSMITH_API_KEY before the
// LANGCHAIN_ names that the run hands the command (or lets it inherit), so
// a LANGSMITH_ variable set to another value than the run's endpoint or key
// leads the command's SDK elsewhere than the lookup. Logs a warning for
// each such variable (the endpoints shown without passwords, the keys not
// at all).
void warn_sdk_settings(const CLI& cli, const Settings& settings);

}  // namespace service
