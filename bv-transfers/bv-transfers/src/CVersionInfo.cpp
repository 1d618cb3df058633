// Placeholder until the library's version texts land.
