# A child program that records its arguments and environment (process and
# run driver tests). Built without the project's sanitizer flags, so that
# the signals it sends itself end it as they would any program.
add_executable(record_child fixtures/record_child.cpp)

qv_test(jsonlog_test LIBS qv_jsonlog)
qv_test(process_test LIBS qv_process)
qv_test(run_test LIBS qv_service_run qv_jsonlog)
qv_test(signal_test USES_BINARY LIBS qv_process)

foreach(t process_test run_test signal_test)
  if(TARGET ${t})
    add_dependencies(${t} record_child)
    target_compile_definitions(${t} PRIVATE RECORD_CHILD="$<TARGET_FILE:record_child>")
  endif()
endforeach()
