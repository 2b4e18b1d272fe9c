# tarvix-diag live without parameters streams the type's first standard set; a short
# name with a slash in it is a name, not CODE/MASK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${DIAG} --dir ${WORK} --port SIM --ecu 5 live --frames 2
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "live exited ${rc}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
list(GET lines 0 header)
if(NOT header STREQUAL "ms\tЖОборХХ\tОборКлв\tУОЗ\tПолРегХХ\tУДроЗасл\tТОхлЖ\tВозд/Топл")
    message(FATAL_ERROR "unexpected header: ${header}")
endif()
list(LENGTH lines n)
if(n LESS 3)
    message(FATAL_ERROR "expected two frames:\n${out}")
endif()
execute_process(COMMAND ${DIAG} --dir ${WORK} --port SIM --ecu 5 read Возд/Топл
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Возд/Топл\t14\\.")
    message(FATAL_ERROR "read Возд/Топл: ${rc} ${out} ${err}")
endif()
