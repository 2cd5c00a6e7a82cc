# Tests against real outside programs (scripts/setup installs them): a
# contract checker with GitHub's own API description, a forward proxy, TLS
# peers and the LangSmith SDK.
qv_test(peer_github_test USES_BINARY LIBS qv_json)
qv_test(peer_network_test USES_BINARY LIBS qv_util)
qv_test(peer_langsmith_test USES_BINARY LIBS qv_json)
