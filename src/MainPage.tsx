import Box from '@mui/material/Box';

export default function MainPage() {
  return <Box />;
}
