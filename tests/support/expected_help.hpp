#pragma once

namespace testsupport {

// The tool's help at an output width of 80 columns.
inline constexpr const char* kHelp80 = R"(Usage: quorvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg: langsmith eval <path_to_eval_file.py>

Flags:
  -h, --help    Show context-sensitive help.
      --langsmith-experiment-name=STRING
                Name of the Langchain experiment to retrieve evaluation results
                for ($PQX_LANGCHAIN_EXPERIMENT_NAME)
      --langchain-endpoint="https://api.smith.langchain.com"
                Endpoint of Langchain ($LANGCHAIN_ENDPOINT)
      --result-location="/results"
                Location to write results files ($EVALS_RESULT_LOCATION)
      --langsmith-api-key=STRING
                API key for Langchain API ($LANGCHAIN_API_KEY)
)";

}  // namespace testsupport
