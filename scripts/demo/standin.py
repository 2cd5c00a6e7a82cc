#!/usr/bin/env python3
"""Local stand-in for the LangSmith API and GitHub's REST API.

Serves on 127.0.0.1 only, on a free port that it writes to the file named by
its first argument once it is listening. Comments posted to it are written
to the file named by its second argument. It stops on SIGTERM.

LangSmith: the sessions API as quorvane asks it, typed as LangSmith's API
description types it (costs as decimal texts, the statistics only with
include_stats=true), and what LangSmith's SDKs use to evaluate: the dataset
"qa" and its examples, experiments made with POST /sessions (under the name
the SDK gives them, start time now), their runs and feedback, which it takes
and drops; and the experiment-runs query, which gives the dataset's 40
examples with both sessions' runs scored as their averages say. Every
session has the demo's figures. A name asked for that
neither an experiment has nor begins the name of one (NAME-..., NAME:...)
stands for an evaluation command that records nothing of its own, as the
demo's does: it is answered with a session of that name.
"""
import datetime
import gzip
import json
import signal
import sys
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# A session's identifiers and dataset.
SESSION = {
    "id": "6f1c3c52-3c1b-4d7e-9a59-2f4f5d0c8e11",
    "tenant_id": "0d3f9a8e-7b54-4c2a-8f64-1a2b3c4d5e6f",
    "reference_dataset_id": "b7e2d1c0-9f8e-4d7c-a6b5-c4d3e2f1a0b9",
    "test_run_number": 7,
    "start_time": "2026-12-20T06:40:29.000000",
}

# Its statistics, sent only when asked for.
STATS = {
    "total_cost": "0.01234",
    "prompt_cost": "0.00934",
    "completion_cost": "0.003",
    "total_tokens": 18432,
    "latency_p50": 1.742,
    "latency_p99": 6.05,
    "run_count": 40,
    "feedback_stats": {
        "correctness": {"n": 40, "avg": 0.875, "values": {}},
        "helpfulness": {"n": 40, "avg": 0.925, "values": {}},
        "contact": {"n": 1, "avg": 1, "values": {}},
    },
}

# An earlier session of the same dataset, for a baseline.
BASELINE = dict(
    SESSION,
    id="3a0b6c1d-2e4f-4a5b-8c7d-9e0f1a2b3c4d",
    start_time="2026-12-19T06:40:29.000000",
)
BASELINE_STATS = dict(
    STATS,
    total_tokens=17904,
    latency_p99=5.8,
    feedback_stats={
        "correctness": {"n": 40, "avg": 0.85, "values": {}},
        "helpfulness": {"n": 40, "avg": 0.925, "values": {}},
    },
)

# The dataset that the SDK evaluates on, and its examples.
DATASET = {
    "id": SESSION["reference_dataset_id"],
    "name": "qa",
    "tenant_id": SESSION["tenant_id"],
    "created_at": "2026-12-01T00:00:00.000000",
}
EXAMPLES = [
    {
        "id": str(uuid.UUID(int=0xB7E2D1C0_0000_4000_8000_000000000000 + i)),
        "dataset_id": DATASET["id"],
        "inputs": {"question": question},
        "outputs": {"answer": answer},
        "created_at": "2026-12-01T00:00:00.000000",
        "modified_at": "2026-12-01T00:00:00.000000",
    }
    for i, (question, answer) in enumerate([("Is it raining?", "yes"), ("Stop.", "no")])
]

# The experiments made through POST /sessions, oldest first.
experiments = []
experiments_lock = threading.Lock()


def with_stats(session, stats, asked):
    return dict(session, **stats) if asked else dict(session)


def recorded_under(name):
    """Whether an experiment's name begins with the name and a separator."""
    return any(e["name"].startswith((name + "-", name + ":")) for e in experiments)


def example_runs(run, with_baseline):
    """The dataset's 40 examples with the runs of this run's experiment (and
    the baseline's) on them, scored as the sessions' averages say: the
    baseline got 34 right and this run 35 (two got worse, three better);
    helpfulness as before; contact on one example of this run only."""
    examples = []
    for i in range(40):
        base_right = i >= 6
        run_right = not 3 <= i <= 7
        helpful = 0 if 10 <= i <= 12 else 1
        runs = [(run, {"correctness": run_right, "helpfulness": helpful,
                       **({"contact": 1} if i == 0 else {})})]
        if with_baseline:
            runs.append((BASELINE["id"], {"correctness": base_right, "helpfulness": helpful}))
        examples.append({
            "id": "e5a1c2d3-0000-4000-8000-%012d" % i,
            "name": "question %d" % (i + 1),
            "runs": [{"id": "%s-%d" % (session, i), "project_id": session,
                      "reference_example_id": "e5a1c2d3-0000-4000-8000-%012d" % i,
                      "error": None,
                      "feedback_stats": {k: {"n": 1, "avg": float(v)} for k, v in scores.items()}}
                     for session, scores in runs],
        })
    return examples


class Handler(BaseHTTPRequestHandler):
    comments_path = ""

    def log_message(self, format, *args):  # keep the demo's output quiet
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        """The request's body, chunked or not, gzip undone."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
        else:
            data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.headers.get("Content-Encoding", "") == "gzip":
            data = gzip.decompress(data)
        return data

    def sessions(self, query):
        asked = query.get("include_stats", [""])[0] == "true"
        if "name_contains" in query and "reference_dataset" in query:
            # A baseline by prefix: one earlier session of the dataset.
            same = query["reference_dataset"][0] == SESSION["reference_dataset_id"]
            first = query.get("offset", ["0"])[0] == "0"
            name = query["name_contains"][0] + "1233"
            base = with_stats(dict(BASELINE, name=name), BASELINE_STATS, asked)
            return [base] if same and first else []
        with experiments_lock:
            if "name_contains" in query:
                part = query["name_contains"][0].lower()
                found = [e for e in reversed(experiments) if part in e["name"].lower()]
                limit = int(query.get("limit", ["100"])[0])
                return [with_stats(e, STATS, asked) for e in found[:limit]]
            name = query.get("name", [""])[0]
            found = [e for e in experiments if e["name"] == name]
            if not found and not recorded_under(name):
                found = [dict(SESSION, name=name)]
            return [with_stats(e, STATS, asked) for e in found]

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path in ("/api/v1/sessions", "/sessions"):
            self.reply(200, self.sessions(query))
        elif url.path == "/info":
            self.reply(200, {"version": "0.10.0",
                             "batch_ingest_config": {"use_multipart_endpoint": True}})
        elif url.path == "/datasets":
            named = query.get("name", [DATASET["name"]])[0] == DATASET["name"]
            self.reply(200, [DATASET] if named else [])
        elif url.path == "/datasets/" + DATASET["id"]:
            self.reply(200, DATASET)
        elif url.path == "/examples":
            offset = int(query.get("offset", ["0"])[0])
            limit = int(query.get("limit", ["100"])[0])
            same = query.get("dataset", [""])[0] == DATASET["id"]
            self.reply(200, EXAMPLES[offset:offset + limit] if same else [])
        elif url.path.startswith("/github/repos/") and "/pulls/" in url.path:
            number = int(url.path.rsplit("/", 1)[1])
            self.reply(200, {"number": number, "state": "open"})
        else:
            self.reply(404, {"message": "Not Found"})

    def do_POST(self):
        url = urlsplit(self.path)
        body = self.body()
        if url.path == "/api/v2/datasets/%s/experiment-runs" % DATASET["id"]:
            # This run's experiment is the one asked for that is not the
            # baseline (the SDK's, or the demo's own session).
            asked = json.loads(body).get("experiment_ids", [])
            run = next((e for e in asked if e != BASELINE["id"]), SESSION["id"])
            self.reply(200, {"items": example_runs(run, BASELINE["id"] in asked),
                             "next_cursor": None})
        elif url.path.startswith("/github/repos/") and url.path.endswith("/comments"):
            comment = json.loads(body)["body"]
            with open(self.comments_path, "a", encoding="utf-8") as f:
                f.write(comment + "\n")
            # /github/repos/OWNER/REPO/issues/N/comments -> the comment's page
            owner, repo, _, number = url.path.split("/")[3:7]
            page = f"http://{self.headers.get('Host', '127.0.0.1')}/{owner}/{repo}/pull/{number}"
            self.reply(201, {"id": 1, "body": comment, "html_url": page + "#issuecomment-1"})
        elif url.path == "/sessions":
            made = json.loads(body)
            now = datetime.datetime.now(datetime.timezone.utc)
            experiment = dict(
                SESSION,
                id=str(uuid.uuid4()),
                name=made.get("name", ""),
                reference_dataset_id=made.get("reference_dataset_id") or DATASET["id"],
                start_time=now.strftime("%Y-%m-%dT%H:%M:%S.%f"),
            )
            with experiments_lock:
                if any(e["name"] == experiment["name"] for e in experiments):
                    self.reply(409, {"detail": "Session already exists."})
                    return
                experiments.append(experiment)
            self.reply(200, experiment)
        elif url.path in ("/runs/multipart", "/runs/batch", "/runs", "/feedback"):
            # Runs and feedback are taken and dropped: the figures are the demo's.
            self.reply(202 if url.path.startswith("/runs") else 200, {})
        else:
            self.reply(404, {"message": "Not Found"})

    def do_PATCH(self):
        url = urlsplit(self.path)
        self.body()
        with experiments_lock:
            found = [e for e in experiments if url.path == "/sessions/" + e["id"]]
        if found:
            self.reply(200, found[0])
        elif url.path.startswith("/runs/"):
            self.reply(200, {})
        else:
            self.reply(404, {"message": "Not Found"})


def main():
    port_file, comments_file = sys.argv[1], sys.argv[2]
    Handler.comments_path = comments_file
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
