// What every WebKit page test stands on: the development server with its controls, the page
// server, a private display, WebKit's WebDriver and one browser session.
'use strict';
const { startDisplay, startDriver, Session } = require('./webdriver.js');
const { startPageServer } = require('./servers.js');
const { startDevServer } = require('../../harness/devserver.js');

// Fills `world` part by part, so that stopWorld also ends what a failed start left running.
async function startWorld(world) {
  world.server = await startDevServer(['--control']);
  world.page = await startPageServer();
  world.display = await startDisplay();
  world.driver = await startDriver(world.display.display);
  world.session = await Session.start(world.driver.base);
  const sizes = await world.session.run('return [outerWidth - innerWidth, outerHeight - innerHeight]');
  world.chrome = { width: sizes[0], height: sizes[1] };
  return world;
}

async function stopWorld(world) {
  try {
    if (world.session) await world.session.quit();
  } finally {
    for (const part of [world.driver, world.display, world.page, world.server])
      if (part) part.stop();
  }
}

module.exports = { startWorld, stopWorld };
