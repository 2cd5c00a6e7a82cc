qv_test(trust_test LIBS qv_http)
