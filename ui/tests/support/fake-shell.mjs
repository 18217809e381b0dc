// A scripted stand-in for the program's page-script global, injected before the page scripts.
// It answers commands from a table the test controls, records every call and emits events.
// Runs in the page (serialised by the browser driver); the argument is {view, updates, tables,
// answers}.
export function fakeShell(fixture) {
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const fake = {
    view: fixture.view,
    updates: fixture.updates, // null: update_status fails
    tables: fixture.tables,
    calls: [],
    failures: {}, // command name -> error text
    answers: fixture.answers || {}, // command name -> answer
    handlers: {},
    violations: [],
    emit(event, payload) {
      for (const handler of fake.handlers[event] || []) handler(clone(payload));
    },
    count(name) {
      return fake.calls.filter((call) => call.name === name).length;
    },
  };
  window.__fake = fake;
  document.addEventListener("securitypolicyviolation", (event) => {
    fake.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  window.__ORVANEL__ = {
    invoke(name, args) {
      fake.calls.push({ name, args: clone(args) });
      if (Object.prototype.hasOwnProperty.call(fake.failures, name)) {
        return Promise.reject(fake.failures[name]);
      }
      if (Object.prototype.hasOwnProperty.call(fake.answers, name)) {
        return Promise.resolve(clone(fake.answers[name]));
      }
      switch (name) {
        case "get_view":
          return Promise.resolve(clone(fake.view));
        case "get_strings": {
          const lang = (fake.view && fake.view.lang) || "en";
          return Promise.resolve({ en: fake.tables.en, lang, strings: fake.tables[lang] || {} });
        }
        case "update_status":
          return fake.updates ? Promise.resolve(clone(fake.updates)) : Promise.reject("Updates are unavailable for this installation.");
        default:
          return Promise.resolve(null);
      }
    },
    listen(event, handler) {
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
    },
  };
}
