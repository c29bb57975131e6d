import "@tanstack/react-query";

// Queries and mutations reject with the back end's error code text.
declare module "@tanstack/react-query" {
  interface Register {
    defaultError: string;
  }
}
