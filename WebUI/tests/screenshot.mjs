// Saves a picture of the panel running its demo feed: a moment into a learn pass, while the
// controls move, so the lamps, the halo and the meters are all lit.
import { launch, openPage, startServer } from './harness.mjs';

const out = process.argv[2];
const seconds = Number(process.argv[3] || 13.2);
const server = await startServer();
const browser = await launch();
try {
  const page = await openPage(browser, server.url, { clock: true, viewport: { width: 1193, height: 737 } });
  await page.clock.runFor(1000);
  await page.evaluate(() => document.getElementById('learnButton').click());
  await page.clock.runFor(Math.round(seconds * 1000));
  await page.screenshot({ path: out });
  console.log(`saved ${out}`);
} finally {
  await browser.close();
  await server.close();
}
