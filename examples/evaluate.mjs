// An evaluation script for quorvane, with LangSmith's JavaScript SDK
// (npm install langsmith): it evaluates the application on a dataset of
// your LangSmith workspace and records the experiment under the name that
// quorvane hands it in PQX_LANGCHAIN_EXPERIMENT_NAME. evaluate() adds a
// suffix of its own to that name ("NAME-1a2b3c4d"), by which quorvane then
// finds the experiment. The SDK reads the endpoint and the key itself
// (LANGSMITH_ENDPOINT or LANGCHAIN_ENDPOINT, LANGSMITH_API_KEY or
// LANGCHAIN_API_KEY).
//
// Copy it to evals/evaluate.mjs, put your application's call into `app`
// and your dataset's name into EVAL_DATASET (default "qa"); its examples
// have the input "question" and the reference output "answer".
import { Client } from 'langsmith';
import { evaluate } from 'langsmith/evaluation';

// The application under test: replace it with a call of your own.
async function app(question) {
  return question.trim().endsWith('?') ? 'yes' : 'no';
}

async function target({ question }) {
  return { answer: await app(question) };
}

function correctness({ outputs, referenceOutputs }) {
  return { key: 'correctness', score: outputs.answer === referenceOutputs.answer ? 1 : 0 };
}

const client = new Client();
const results = await evaluate(target, {
  client,
  data: process.env.EVAL_DATASET || 'qa',
  evaluators: [correctness],
  experimentPrefix: process.env.PQX_LANGCHAIN_EXPERIMENT_NAME,
  maxConcurrency: 4,
});
// A CI step ends with the process: send what is still queued first.
await client.awaitPendingTraceBatches();
console.log(`recorded experiment ${results.experimentName}`);
