# The manual page and the example CI configurations, checked against the
# program (python3; the YAML check needs python3-yaml).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(qv_doc_tests ${CMAKE_CURRENT_SOURCE_DIR}/doc)
# Under a cross build the tests start the target binary through the emulator.
set(qv_doc_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})

add_test(NAME Doc.ManPageCoversHelpAndEnvironment
  COMMAND ${Python3_EXECUTABLE} ${qv_doc_tests}/man_page_test.py ${PROJECT_SOURCE_DIR}
          ${PROJECT_SOURCE_DIR}/doc/quorvane.1 ${PROJECT_VERSION} $<TARGET_FILE:quorvane>
          ${qv_doc_emulator})
add_test(NAME Doc.ManPageFormatsWithoutWarnings
  COMMAND ${Python3_EXECUTABLE} ${qv_doc_tests}/roff_lint_test.py ${PROJECT_SOURCE_DIR}/doc/quorvane.1)
add_test(NAME Doc.GitHubActionsExampleSetsTheCommentVariables
  COMMAND ${Python3_EXECUTABLE} ${qv_doc_tests}/ci_example_test.py ${PROJECT_SOURCE_DIR})
add_test(NAME Doc.ShellExampleRunsTheWholeJob
  COMMAND ${Python3_EXECUTABLE} ${qv_doc_tests}/shell_example_test.py ${PROJECT_SOURCE_DIR}
          $<TARGET_FILE:quorvane> ${qv_doc_emulator})
add_test(NAME Doc.InstallsTheProgramAndItsDocumentationOnly
  COMMAND ${Python3_EXECUTABLE} ${qv_doc_tests}/install_test.py ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
set_tests_properties(Doc.InstallsTheProgramAndItsDocumentationOnly Doc.ManPageCoversHelpAndEnvironment Doc.ManPageFormatsWithoutWarnings
  Doc.GitHubActionsExampleSetsTheCommentVariables Doc.ShellExampleRunsTheWholeJob
  PROPERTIES TIMEOUT 120)
