// Holds the window libraries' precompiled toolkit header (cmake/Tarvix.cmake).
