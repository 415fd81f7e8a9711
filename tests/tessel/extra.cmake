# tessel's process tests: the test AWS library (built by tests/startup) and
# the source tree's example settings file.
if(TARGET kvaws_stub)
  add_dependencies(test_${folder} kvaws_stub)
  target_compile_definitions(test_${folder} PRIVATE KV_AWS_STUB_DIR="${CMAKE_BINARY_DIR}/aws_stub")
endif()
target_compile_definitions(test_${folder} PRIVATE KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
