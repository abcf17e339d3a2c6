// The object that carries the suites' shared precompiled header; it holds no code.
