// Stand-in bridge: registers the handlers, then tells the processor the page listens.
export function connect(handlers) {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return;
  for (const [id, fn] of Object.entries(handlers)) backend.addEventListener(id, fn);
  backend.emitEvent("vantor.ready", {});
}
