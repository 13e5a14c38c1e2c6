# lld links the large sanitized test programs two to three times faster than ld.bfd.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KORV_HAVE_LLD)
if(KORV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

# The sanitized test build links some ninety suites against the same libraries. Linked statically, every suite
# carries its own copy of them (with the sanitizers' data, 200 MB or more each) and that build tree outgrows a
# small machine's disk; as shared libraries they are linked once. Every other build links them statically.
if(KORV_SANITIZE AND NOT KORV_FUZZ)
    set(KORV_LIBRARY_KIND SHARED)
else()
    set(KORV_LIBRARY_KIND STATIC)
endif()

# Warnings are errors on our own targets; third-party headers come in as system headers.
add_library(korv_options INTERFACE)
target_compile_options(korv_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
# GCC flags a type from an anonymous namespace inside a type of any file the compiled file includes, which in a
# unity batch is every source (a coroutine's frame holding a local helper type trips it).
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(korv_options INTERFACE -Wno-subobject-linkage)
endif()

if(KORV_SANITIZE)
    set(korv_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # clang-14's function sanitizer cannot handle coroutine frames.
        list(APPEND korv_sanitize_flags -fno-sanitize=function)
    endif()
    target_compile_options(korv_options INTERFACE ${korv_sanitize_flags})
    target_link_options(korv_options INTERFACE ${korv_sanitize_flags})
endif()

if(KORV_FUZZ)
    # libFuzzer sees only code compiled with coverage, so every library a target links carries it; the targets
    # themselves add -fsanitize=fuzzer, which brings libFuzzer's main.
    target_compile_options(korv_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Imported targets (Qt, QCoro, QtKeychain, nlohmann) give system include folders, so their headers never
# trip our warnings.

# One precompiled header for the Qt and JSON headers nearly every file uses; keeps 2-core builds quick.
# A program's moc file is empty when its classes' moc output is included by its own sources (every suite); with
# the header it would still load the sanitized build's large precompiled header, seconds per suite for nothing.
function(korv_use_pch target)
    if(KORV_FUZZ)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM korv_pch)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()
