qv_test(whole_run_test USES_BINARY LIBS qv_service)
qv_test(memory_test USES_BINARY LIBS qv_service)
