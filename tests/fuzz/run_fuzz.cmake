# Runs one fuzz target for $ENV{HW_FUZZ_SECONDS} (10 unless set) from its committed seeds and the
# inputs found by earlier runs; prints libFuzzer's figures, or its last lines and the input on failure.
set(seconds 10)
if(DEFINED ENV{HW_FUZZ_SECONDS} AND NOT "$ENV{HW_FUZZ_SECONDS}" STREQUAL "")
    set(seconds $ENV{HW_FUZZ_SECONDS})
endif()
set(corpus ${WORK}/corpus-${NAME})
set(log ${WORK}/${NAME}.log)
file(MAKE_DIRECTORY ${corpus} ${WORK}/artifacts)
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(
    COMMAND ${FUZZER} -max_total_time=${seconds} -timeout=20 -print_final_stats=1
            -artifact_prefix=${WORK}/artifacts/${NAME}- ${corpus} ${SEEDS}
    OUTPUT_FILE ${log} ERROR_FILE ${log}
    RESULT_VARIABLE result)
file(STRINGS ${log} lines)
if(NOT result EQUAL 0)
    list(LENGTH lines n)
    math(EXPR from "${n} - 60")
    if(from LESS 0)
        set(from 0)
    endif()
    list(SUBLIST lines ${from} -1 tail)
    list(JOIN tail "\n" tail)
    message(FATAL_ERROR "${tail}\nfuzz target ${NAME} failed; the input is in ${WORK}/artifacts")
endif()
foreach(line IN LISTS lines)
    if(line MATCHES "^stat::(number_of_executed_units|new_units_added)")
        message(STATUS "${NAME}: ${line}")
    endif()
endforeach()
