qv_test(http_test LIBS qv_http)
qv_test(langsmith_test LIBS qv_service_langsmith)
