# tarvix-db exec end to end: hexadecimal request packets in, reply packets out, as session 0
# on the program directory's base; command 29 (a function of a loadable library) is not
# offered and gets the unknown-command status; a missing base is not created.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TOOL} --dir ${WORK} exec --hex INPUT_FILE /dev/null
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0 OR EXISTS ${WORK}/LBASE.BD)
    message(FATAL_ERROR "exec without a base must fail and create nothing (rc ${rc})")
endif()
execute_process(COMMAND ${TOOL} --dir ${WORK} create RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "create failed: ${rc}")
endif()
# Command 29, then command 3 (open tables) for a table that is not there.
file(WRITE ${WORK}/in.hex "060000001d00\n110000000300010000004b6c00d2040000\n")
execute_process(COMMAND ${TOOL} --dir ${WORK} exec --hex INPUT_FILE ${WORK}/in.hex
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exec failed: ${rc} ${err}")
endif()
string(STRIP "${out}" out)
string(REPLACE "\n" ";" lines "${out}")
list(GET lines 0 first)
list(GET lines 1 second)
if(NOT first STREQUAL "060000001600")
    message(FATAL_ERROR "command 29 answered ${first}")
endif()
if(NOT second STREQUAL "0900000003004b6c00")
    message(FATAL_ERROR "open tables of a missing table answered ${second}")
endif()
