# cmake -DPROGRAM=... -DDIR=... -DEXPECTED=... -DAGAIN=... -P run_shop.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
foreach(run EXPECTED AGAIN)
  execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(READ ${${run}} expected)
  if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
    message(FATAL_ERROR "shop (${run}) exited with ${status}\n--- output:\n${output}${errors}--- expected:\n${expected}")
  endif()
endforeach()
