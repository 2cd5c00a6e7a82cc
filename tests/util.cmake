qv_test(util_test LIBS qv_util)
