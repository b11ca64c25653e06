console.log("%TOBRELIO_TOKEN% stays as it is here");
