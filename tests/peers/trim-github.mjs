// Writes GitHub's REST description cut down to the operations quorvane
// uses (Prism starts in about a second on it, instead of twenty on the
// whole one), with the components they reach.
//   node trim-github.mjs OUT.json [PULL.json [USER.json]]
//
// PULL.json receives the description's own example pull request, and
// USER.json its example of the authenticated user, each completed with the
// members its schema requires and the example lacks, for a fake GitHub to
// answer with.
//
// Statuses that GitHub answers on every operation but the description does
// not list for these are added, so that Prism checks those answers against
// GitHub's own error schemas instead of flagging them: 401 (bad
// credentials), 403 (rate limit) and 202 (accepted, try again later); and
// for an edit, 404 and 410 (the comment is gone).
//
// The description covers the REST API only: the GraphQL query for the
// token's login (POST graphql) is not among its operations.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

// [path, method, further statuses]: extend when quorvane makes another request.
const operations = [
  ['/repos/{owner}/{repo}/pulls/{pull_number}', 'get'],
  ['/user', 'get'],
  ['/repos/{owner}/{repo}/issues/{issue_number}/comments', 'post'],
  ['/repos/{owner}/{repo}/issues/{issue_number}/comments', 'get'],
  ['/repos/{owner}/{repo}/issues/comments/{comment_id}', 'patch',
    { '404': 'not_found', '410': 'gone' }],
];
const added = {
  '401': 'requires_authentication',
  '403': 'forbidden',
  '202': 'accepted',
};

const require = createRequire(import.meta.url);
const full = JSON.parse(
  readFileSync(require.resolve('@octokit/openapi/generated/api.github.com.json'), 'utf8'));

const out = { ...full, paths: {}, components: {} };
delete out.tags;
delete out['x-webhooks'];
delete out.webhooks;
for (const [path, method, further = {}] of operations) {
  const item = full.paths[path];
  if (!item || !item[method]) throw new Error(`no ${method} ${path} in the description`);
  out.paths[path] ??= item.parameters ? { parameters: item.parameters } : {};
  const op = structuredClone(item[method]);
  for (const [status, name] of Object.entries({ ...added, ...further })) {
    op.responses[status] ??= { $ref: `#/components/responses/${name}` };
  }
  out.paths[path][method] = op;
}

// Copies every component that the kept parts reach.
const seen = new Set();
const visit = (node) => {
  if (Array.isArray(node)) return node.forEach(visit);
  if (node === null || typeof node !== 'object') return;
  const ref = node.$ref;
  if (typeof ref === 'string' && ref.startsWith('#/components/') && !seen.has(ref)) {
    seen.add(ref);
    const [, , kind, name] = ref.split('/');
    const target = full.components[kind]?.[name];
    if (target === undefined) throw new Error(`unresolved ${ref}`);
    (out.components[kind] ??= {})[name] = target;
    visit(target);
  }
  Object.values(node).forEach(visit);
};
visit(out.paths);

writeFileSync(process.argv[2], JSON.stringify(out));

if (process.argv[3]) {
  const pull = structuredClone(full.components.examples['pull-request'].value);
  for (const label of pull.labels ?? []) {
    label.archived_at ??= null;
    label.archived_by ??= null;
  }
  for (const team of pull.requested_teams ?? []) team.type ??= 'organization';
  writeFileSync(process.argv[3], JSON.stringify(pull));
}

if (process.argv[4]) {
  // The answer is one of two user schemas, told apart by user_view_type.
  const user = structuredClone(
    full.components.examples['private-user-response-with-public-and-private-profile-information'].value);
  user.user_view_type ??= 'private';
  writeFileSync(process.argv[4], JSON.stringify(user));
}
