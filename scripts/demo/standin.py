#!/usr/bin/env python3
"""Local stand-in for the LangSmith sessions API, its experiment-runs query
and GitHub's REST API.

Serves on 127.0.0.1 only, on a free port that it writes to the file named by
its first argument once it is listening. Comments posted to it are written
to the file named by its second argument. It stops on SIGTERM.
"""
import json
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

SESSION = {
    "id": "6f1c3c52-3c1b-4d7e-9a59-2f4f5d0c8e11",
    "tenant_id": "0d3f9a8e-7b54-4c2a-8f64-1a2b3c4d5e6f",
    "reference_dataset_id": "b7e2d1c0-9f8e-4d7c-a6b5-c4d3e2f1a0b9",
    "test_run_number": 7,
    "total_cost": 0.01234,
    "total_tokens": 18432,
    "latency_p50": 1.742,
    "latency_p99": 6.05,
    "run_count": 40,
    "feedback_stats": {
        "correctness": {"n": 40, "avg": 0.875},
        "helpfulness": {"n": 40, "avg": 0.925},
        "contact": {"n": 1, "avg": 1},
    },
}

# An earlier session of the same dataset, for a baseline.
BASELINE = dict(
    SESSION,
    id="3a0b6c1d-2e4f-4a5b-8c7d-9e0f1a2b3c4d",
    total_tokens=17904,
    latency_p99=5.8,
    feedback_stats={
        "correctness": {"n": 40, "avg": 0.85},
        "helpfulness": {"n": 40, "avg": 0.925},
    },
)


def example_runs():
    """The dataset's 40 examples with both sessions' runs on them, scored as
    the sessions' averages say: the baseline got 34 right and this run 35 (two
    got worse, three better); helpfulness as before; contact on one example
    of this run only."""
    examples = []
    for i in range(40):
        base_right = i >= 6
        run_right = not 3 <= i <= 7
        helpful = 0 if 10 <= i <= 12 else 1
        runs = [
            (BASELINE["id"], {"correctness": base_right, "helpfulness": helpful}),
            (SESSION["id"], {"correctness": run_right, "helpfulness": helpful,
                             **({"contact": 1} if i == 0 else {})}),
        ]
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

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/api/v1/sessions":
            query = parse_qs(url.query)
            if "name_contains" in query:
                # A baseline by prefix: one earlier session of the dataset.
                same = query.get("reference_dataset", [""])[0] == SESSION["reference_dataset_id"]
                first = query.get("offset", ["0"])[0] == "0"
                name = query["name_contains"][0] + "1233"
                self.reply(200, [dict(BASELINE, name=name)] if same and first else [])
                return
            name = query.get("name", [""])[0]
            self.reply(200, [dict(SESSION, name=name)])
        elif url.path.startswith("/github/repos/") and "/pulls/" in url.path:
            number = int(url.path.rsplit("/", 1)[1])
            self.reply(200, {"number": number, "state": "open"})
        else:
            self.reply(404, {"message": "Not Found"})

    def do_POST(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if url.path == "/api/v2/datasets/%s/experiment-runs" % SESSION["reference_dataset_id"]:
            wanted = set(json.loads(body).get("experiment_ids", []))
            items = [dict(e, runs=[r for r in e["runs"] if r["project_id"] in wanted])
                     for e in example_runs()]
            self.reply(200, {"items": items, "next_cursor": None})
        elif url.path.startswith("/github/repos/") and url.path.endswith("/comments"):
            comment = json.loads(body)["body"]
            with open(self.comments_path, "a", encoding="utf-8") as f:
                f.write(comment + "\n")
            # /github/repos/OWNER/REPO/issues/N/comments -> the comment's page
            owner, repo, _, number = url.path.split("/")[3:7]
            page = f"http://{self.headers.get('Host', '127.0.0.1')}/{owner}/{repo}/pull/{number}"
            self.reply(201, {"id": 1, "body": comment, "html_url": page + "#issuecomment-1"})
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
