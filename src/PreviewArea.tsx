import Box from '@mui/material/Box';
import CircularProgress from '@mui/material/CircularProgress';
import Container from '@mui/material/Container';

export default function PreviewArea({ src }: { src: string }) {
  return (
    <Container>
      {src === '' ? (
        <Box sx={{ display: 'flex' }}>
          <CircularProgress />
        </Box>
      ) : (
        <Box sx={{ width: '200px', height: '200px' }}>
          <img src={src} style={{ maxWidth: '100%', maxHeight: '100%' }} />
        </Box>
      )}
    </Container>
  );
}
