// Holds the tests' precompiled header (cmake/Tarvix.cmake, tarvix_test_pch).
int main() { return 0; }
