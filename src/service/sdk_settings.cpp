/*
 * Compares the SDK variables kept in the settings with the endpoint and key this run uses, and
 * logs a warning for each that differs. The two checks are independent, and neither stops the run.
 */
#include "service/sdk_settings.hpp"

#include <string>

#include "http/url.hpp"
#include "jsonlog/logger.hpp"

namespace service {

void warn_sdk_settings(const CLI& cli, const Settings& settings) {
  // An empty value counts as unset. The texts are compared as they stand, so a trailing slash on
  // one side alone is a difference.
  if (!settings.sdk_endpoint.empty() && settings.sdk_endpoint != cli.LangchainEndpoint) {
    const std::string message = std::string(kSdkEndpointVariable) +
                                " differs from the endpoint this run uses; the command's "
                                "LangSmith SDK will use " +
                                std::string(kSdkEndpointVariable);
    jsonlog::log(jsonlog::Level::Warn, message,
                 {{"endpoint", http::redact(cli.LangchainEndpoint)},
                  {kSdkEndpointVariable, http::redact(settings.sdk_endpoint)}});
  }
  if (!settings.sdk_api_key.empty() && settings.sdk_api_key != cli.LangsmithAPIKey) {
    const std::string message = std::string(kSdkApiKeyVariable) +
                                " differs from the API key this run uses; the command's "
                                "LangSmith SDK will use " +
                                std::string(kSdkApiKeyVariable);
    jsonlog::log(jsonlog::Level::Warn, message);
  }
}

}  // namespace service
