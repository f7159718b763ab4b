// The owner of the test executables' precompiled GoogleTest and GoogleMock
// headers (tests/CMakeLists.txt); it holds no tests and is never run.
