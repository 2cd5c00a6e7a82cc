// An evaluation command made with the real LangSmith SDK: evaluates a tiny
// target on two examples with a scoring evaluator (correctness) and a
// labelling one (verdict), configured only by the environment quorvane
// hands it (LANGCHAIN_ENDPOINT, LANGCHAIN_API_KEY). The questions given as
// arguments (`2+2`, `3+3`) the target answers wrongly: a worse model to
// compare with.
//
// As a user writes it, evaluate() gets the experiment's name as its prefix
// and records the experiment under that name with a suffix of its own
// ("NAME-1a2b3c4d"), which quorvane then finds. With RECORD_EXACT_NAME=1
// in the environment the experiment is created under exactly the name
// first and then evaluated into.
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

const exactName = process.env.RECORD_EXACT_NAME === '1';
const wrong = new Set(process.argv.slice(2));
const target = async ({ question }) => ({
  answer: String(eval(question) + (wrong.has(question) ? 1 : 0)),
});
const correctness = ({ outputs, referenceOutputs }) => ({
  key: 'correctness',
  score: outputs.answer === referenceOutputs.answer ? 1 : 0,
});
const verdict = ({ outputs, referenceOutputs }) => ({
  key: 'verdict',
  value: outputs.answer === referenceOutputs.answer ? 'right' : 'wrong',
});

const name = process.env.PQX_LANGCHAIN_EXPERIMENT_NAME;
const client = new Client();
const experiment = exactName
  ? { experiment: await client.createProject({ projectName: name, referenceDatasetId: datasetId }) }
  : { experimentPrefix: name };
const results = await evaluate(target, {
  client,
  data: examples,
  evaluators: [correctness, verdict],
  ...experiment,
  maxConcurrency: 1,
});
await client.awaitPendingTraceBatches();
console.log(`recorded experiment ${results.experimentName}`);
