qv_test(summary_test LIBS qv_service_summary)
qv_test(github_test LIBS qv_service_github qv_github qv_jsonlog qv_httplib)
