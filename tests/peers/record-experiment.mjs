// An evaluation command made with the real LangSmith SDK: evaluates a tiny
// target on two examples and records the experiment under the name in
// PQX_LANGCHAIN_EXPERIMENT_NAME. The SDK is configured only by the
// environment quorvane hands it (LANGCHAIN_ENDPOINT, LANGCHAIN_API_KEY).
// The questions given as arguments (`2+2`, `3+3`) the target answers
// wrongly: a worse model to compare with.
import { Client } from 'langsmith';
import { evaluate } from 'langsmith/evaluation';

const datasetId = '0b3c1c4e-0000-4000-8000-000000000001';
const examples = ['2+2', '3+3'].map((question, i) => ({
  id: `0b3c1c4e-0000-4000-8000-00000000001${i}`,
  dataset_id: datasetId,
  inputs: { question },
  outputs: { answer: String(eval(question)) },
  created_at: '2026-01-01T00:00:00Z',
  modified_at: '2026-01-01T00:00:00Z',
  runs: [],
}));

const wrong = new Set(process.argv.slice(2));
const target = async ({ question }) => ({
  answer: String(eval(question) + (wrong.has(question) ? 1 : 0)),
});
const correctness = ({ outputs, referenceOutputs }) => ({
  key: 'correctness',
  score: outputs.answer === referenceOutputs.answer ? 1 : 0,
});

// The experiment is created under exactly the name given (evaluate() alone
// would add a random suffix), then evaluated into.
const client = new Client();
const experiment = await client.createProject({
  projectName: process.env.PQX_LANGCHAIN_EXPERIMENT_NAME,
  referenceDatasetId: datasetId,
});
const results = await evaluate(target, {
  client,
  data: examples,
  evaluators: [correctness],
  experiment,
  maxConcurrency: 1,
});
await client.awaitPendingTraceBatches();
console.log(`recorded experiment ${results.experimentName}`);
