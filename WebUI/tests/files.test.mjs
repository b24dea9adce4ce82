// The browser view serves the page as "text/html" and "text/css" with no charset, and WebKitGTK
// then reads the markup's non-ASCII bytes as Latin-1 despite the meta tag ("•" shows as "â€¢").
// Markup and styles keep to ASCII and spell other characters as entities or escapes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { WEBUI } from './harness.mjs';

test('the markup and the styles are plain ASCII', () => {
  for (const name of ['index.html', 'vantor.css']) {
    const bytes = fs.readFileSync(path.join(WEBUI, name));
    const offending = [...bytes.entries()].filter(([, b]) => b > 0x7f).map(([i]) => i);
    assert.deepEqual(offending.slice(0, 5), [], `${name} has bytes above 0x7f`);
  }
});
