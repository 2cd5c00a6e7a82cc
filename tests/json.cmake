qv_test(json_test LIBS qv_json)
qv_test(evaluation_test LIBS qv_service_evaluation)
