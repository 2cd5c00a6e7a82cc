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
#
# The evaluation is evals/evaluate.mjs, a copy of examples/evaluate.mjs: it
# runs with node and LangSmith's JavaScript SDK (npm install langsmith in an
# earlier step) and records its experiment under the name quorvane hands it.
set -eu

: "${TORVIN_PIPELINE_ID:?is set by the CI service}"
: "${TORVIN_WORKFLOW_ID:?is set by the CI service}"
export EVALS_RESULT_LOCATION="${EVALS_RESULT_LOCATION:-eval-results}"

# Experiments of main-branch builds are named main-<pipeline id>; a pull
# request is compared with the newest of them. Run the branch build on the
# main branch only, or every branch's evaluation becomes a baseline.
BASELINE_PREFIX="${BASELINE_PREFIX:-main-}"

# quorvane exits with 1 when the evaluation or the publishing fails, or a
# gate does not hold, so the step fails too.
if [ -n "${TORVIN_PULL_REQUEST:-}" ]; then
  # Compare with the newest main-branch evaluation and fail the step when
  # correctness dropped by more than 0.02 or the slowest runs got more than
  # 10 % slower. The report shows the comparison either way.
  export QUORVANE_BASELINE_PREFIX="$BASELINE_PREFIX"
  export QUORVANE_GATES="${QUORVANE_GATES:-feedback.correctness >= baseline - 0.02 @ 95%; latency_p99 <= baseline + 10%}"
  quorvane -- node "${EVAL_SCRIPT:-evals/evaluate.mjs}"
else
  quorvane --langsmith-experiment-name "$BASELINE_PREFIX$TORVIN_PIPELINE_ID" \
    -- node "${EVAL_SCRIPT:-evals/evaluate.mjs}"
fi
echo "report: $EVALS_RESULT_LOCATION/summary.html"
