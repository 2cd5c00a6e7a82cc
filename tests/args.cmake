qv_test(args_test LIBS qv_args qv_service_cli)
qv_test(cli_test USES_BINARY LIBS qv_util)
