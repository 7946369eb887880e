// Approves a device sign-in the way a person does: opens the verification
// link in headless Chromium, checks that the page shows the code the
// terminal showed, and clicks Approve.
//   node approve_device.cjs CHROMIUM LINK USER_CODE PROFILE_DIR [SCREENSHOT]
// playwright-core is found through NODE_PATH. Prints "approved" and exits 0
// on success; any other outcome prints the reason and exits 1.
'use strict';

const { chromium } = require('playwright-core');

async function main() {
  const [executablePath, link, userCode, profileDir, screenshot] = process.argv.slice(2);
  if (!executablePath || !link || !userCode || !profileDir) {
    throw new Error('usage: approve_device.cjs CHROMIUM LINK USER_CODE PROFILE_DIR [SCREENSHOT]');
  }
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath,
    headless: true,
    // Chromium's sandbox cannot start as root; everywhere else it stays on.
    chromiumSandbox: !asRoot,
    timeout: 60000,
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-proxy-server',
    ],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(30000);
    const response = await page.goto(link);
    if (!response || response.status() !== 200) {
      throw new Error(`the verification page answered ${response ? response.status() : 'nothing'}`);
    }
    const shown = (await page.locator('#user-code').textContent()).trim();
    if (shown !== userCode) {
      throw new Error(`the page shows the code ${JSON.stringify(shown)}, the terminal ${JSON.stringify(userCode)}`);
    }
    await Promise.all([page.waitForNavigation(), page.locator('#approve').click()]);
    const result = (await page.locator('#result').textContent()).trim();
    if (screenshot) await page.screenshot({ path: screenshot });
    if (!result.startsWith('Approved')) {
      throw new Error(`after Approve the page says ${JSON.stringify(result)}`);
    }
    console.log('approved');
  } finally {
    await context.close();
  }
}

main().catch((err) => {
  console.error(`approve_device: ${err && err.message ? err.message : err}`);
  process.exit(1);
});
