#!/bin/sh
# A CI job step that runs the evaluation through quorvane, for any CI service
# that runs shell steps. Keep eval-results/ as the job's artifact, also when
# the step fails (it holds summary.html).
#
# The CI service sets the job variables TORVIN_PIPELINE_ID and
# TORVIN_WORKFLOW_ID (the experiment name is derived from them) and, on a
# pull-request build, TORVIN_PROJECT_USERNAME, TORVIN_PROJECT_REPONAME and
# TORVIN_PULL_REQUEST. On a service with other names, map its variables to
# these before the call. GITHUB_TOKEN (allowed to comment on pull requests)
# and LANGCHAIN_API_KEY come from the service's secret store; without a
# token or a pull request the comment is skipped and the step still passes.
set -eu

: "${TORVIN_PIPELINE_ID:?is set by the CI service}"
: "${TORVIN_WORKFLOW_ID:?is set by the CI service}"
export EVALS_RESULT_LOCATION="${EVALS_RESULT_LOCATION:-eval-results}"

# quorvane exits with 1 when the evaluation or the publishing fails, so the
# step fails too.
quorvane -- langsmith eval "${EVAL_SCRIPT:-evals/my_eval.py}"
echo "report: $EVALS_RESULT_LOCATION/summary.html"
